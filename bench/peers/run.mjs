// One peer engine over one CSV file, as a whole process: node run.mjs polars|duckdb groupby|profile FILE
// groupby prints {region: sum of amount} as JSON; profile prints the number of rows summarised.
// Each engine runs on the cores this process may use (taskset sets them).
import os from 'node:os';

const [engine, op, file] = process.argv.slice(2);
const threads = os.availableParallelism();

async function polars() {
  const { default: pl } = await import('nodejs-polars');
  if (op === 'groupby') {
    const df = await pl.scanCSV(file).groupBy('region').agg(pl.col('amount').sum()).collect();
    const regions = df.getColumn('region').toArray(), sums = df.getColumn('amount').toArray();
    return Object.fromEntries(regions.map((r, i) => [r, sums[i]]));
  }
  return { rows: pl.readCSV(file).describe().height };
}

async function duckdb() {
  const { DuckDBInstance } = await import('@duckdb/node-api');
  const instance = await DuckDBInstance.create(':memory:', { threads: String(threads) });
  const con = await instance.connect();
  const source = `read_csv('${file.replaceAll("'", "''")}', header = true)`;
  if (op === 'groupby') {
    const reader = await con.runAndReadAll(`SELECT region, sum(amount) AS amount FROM ${source} GROUP BY region`);
    const out = {};
    for (const r of reader.getRowObjects()) out[r.region] = Number(r.amount);
    return out;
  }
  const reader = await con.runAndReadAll(`SUMMARIZE SELECT * FROM ${source}`);
  return { rows: reader.getRowObjects().length };
}

const result = engine === 'polars' ? await polars() : await duckdb();
process.stdout.write(JSON.stringify(result) + '\n');
