import { formatCellNumber, humanizeKey, SHEET_GROUPS_SHOWN, type SheetQueryResult } from "./format";
import "./cards.css";

export function SheetQueryResultCard({ result }: { result: SheetQueryResult }) {
  const groups = Array.isArray(result.groups) ? result.groups : [];
  const grouped = groups.length > 0;
  const aggregateNames = Object.keys((grouped ? groups[0]?.aggregates : result.aggregates) ?? {});
  const keyNames = Array.isArray(result.group_by) && result.group_by.length > 0 ? result.group_by : Object.keys(groups[0]?.key ?? {});
  const shown = groups.slice(0, SHEET_GROUPS_SHOWN);
  const total = result.total_rows !== undefined && result.total_rows !== null ? ` / ${formatCellNumber(result.total_rows)}` : "";

  return (
    <div className="sheet-query-card" data-testid="sheet-query-card">
      <div className="sheet-query-card__header">
        <span className="sheet-query-card__title">Lekérdezés eredménye</span>
        <span className="sheet-query-card__rows">{`${formatCellNumber(result.matched_rows)}${total} sor`}</span>
      </div>
      {!grouped ? (
        <div className="sheet-query-card__tiles">
          {aggregateNames.map((name) => (
            <div key={name} className="sheet-query-card__tile">
              <div className="sheet-query-card__value">{formatCellNumber(result.aggregates?.[name])}</div>
              <div className="sheet-query-card__label">{humanizeKey(name)}</div>
            </div>
          ))}
        </div>
      ) : (
        <table className="sheet-query-card__table">
          <thead>
            <tr>
              {keyNames.map((name) => (
                <th key={`k:${name}`} style={{ textAlign: "left" }}>
                  {humanizeKey(name)}
                </th>
              ))}
              {aggregateNames.map((name) => (
                <th key={`a:${name}`} style={{ textAlign: "right" }}>
                  {humanizeKey(name)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((group, i) => (
              <tr key={i}>
                {keyNames.map((name) => {
                  const value = group.key?.[name];
                  return <td key={`k:${name}`}>{value === undefined || value === null || value === "" ? "—" : String(value)}</td>;
                })}
                {aggregateNames.map((name) => (
                  <td key={`a:${name}`} style={{ textAlign: "right" }}>
                    {formatCellNumber(group.aggregates?.[name])}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {typeof result.group_count === "number" && result.group_count > SHEET_GROUPS_SHOWN && (
        <div className="sheet-query-card__note">{`${formatCellNumber(result.group_count)} csoportból az első 50 látszik.`}</div>
      )}
    </div>
  );
}
