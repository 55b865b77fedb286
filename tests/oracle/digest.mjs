// Prints a table of rows with a long binary column as lines "Id|Name|Size|length:digest" with
// mdb-reader, the binary value reduced to its length and 32-bit FNV-1a digest:
//   node digest.mjs FILE TABLE
// Rows are read a few at a time, so a file of large values never sits in memory as rows.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, tableName] = process.argv.slice(2);
const table = new MDBReader(readFileSync(file)).getTable(tableName);

function digest(buffer) {
    let hash = 2166136261;
    for (let i = 0; i < buffer.length; ++i) hash = Math.imul(hash ^ buffer[i], 16777619) >>> 0;
    return `${buffer.length}:${hash}`;
}

const batch = 8;
for (let offset = 0; offset < table.rowCount; offset += batch) {
    const lines = table.getData({ rowOffset: offset, rowLimit: batch }).map((row) =>
        [row.Id, row.Name, row.Size, row.Data === null ? "null" : digest(row.Data)].join("|"));
    process.stdout.write(lines.join("\n") + "\n");
}
