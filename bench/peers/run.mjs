// One peer engine over one CSV file, as a whole process: node run.mjs polars|duckdb OP FILE
// OP groupby prints {region: sum of amount} as JSON, groupby_many {code: sum of amount} (100,000 groups),
// filter_count {count: rows with amount > 500}; profile prints the number of rows summarised.
// Each engine runs on the cores this process may use (taskset sets them).
import os from 'node:os';

const [engine, op, file] = process.argv.slice(2);
const threads = os.availableParallelism();

async function polars() {
  const { default: pl } = await import('nodejs-polars');
  if (op === 'groupby' || op === 'groupby_many') {
    const by = op === 'groupby' ? 'region' : 'code';
    const df = await pl.scanCSV(file).groupBy(by).agg(pl.col('amount').sum()).collect();
    const keys = df.getColumn(by).toArray(), sums = df.getColumn('amount').toArray();
    return Object.fromEntries(keys.map((k, i) => [k, sums[i]]));
  }
  if (op === 'filter_count') {
    const df = await pl.scanCSV(file).filter(pl.col('amount').gt(500)).select(pl.col('amount').count()).collect();
    return { count: Number(df.getColumn('amount').toArray()[0]) };
  }
  return { rows: pl.readCSV(file).describe().height };
}

async function duckdb() {
  const { DuckDBInstance } = await import('@duckdb/node-api');
  const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const con = await instance.connect();
  const source = `read_csv('${file.replaceAll("'", "''")}', header = true)`;
  if (op === 'groupby' || op === 'groupby_many') {
    const by = op === 'groupby' ? 'region' : 'code';
    const reader = await con.runAndReadAll(`SELECT ${by} AS k, sum(amount) AS amount FROM ${source} GROUP BY ${by}`);
    const out = {};
    for (const r of reader.getRowObjects()) out[r.k] = Number(r.amount);
    return out;
  }
  if (op === 'filter_count') {
    const reader = await con.runAndReadAll(`SELECT count(*) AS n FROM ${source} WHERE amount > 500`);
    return { count: Number(reader.getRowObjects()[0].n) };
  }
  const reader = await con.runAndReadAll(`SUMMARIZE SELECT * FROM ${source}`);
  return { rows: reader.getRowObjects().length };
}

const result = engine === 'polars' ? await polars() : await duckdb();
process.stdout.write(JSON.stringify(result) + '\n');
