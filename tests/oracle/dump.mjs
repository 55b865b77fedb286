// Prints a table of an Access file as JSON lines with mdb-reader, an independent reader:
//   node dump.mjs FILE TABLE
// Values: text and numbers as they come, dates as ISO text to the millisecond, binary as hex,
// currency and decimals as the exact text mdb-reader gives.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, tableName] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const table = reader.getTable(tableName);

function plain(value) {
    if (value === null || value === undefined) return null;
    if (Buffer.isBuffer(value)) return value.toString("hex");
    if (value instanceof Date) return value.toISOString().slice(0, 23);
    if (typeof value === "bigint") return value.toString();
    return value;
}

const out = [];
for (const row of table.getData()) {
    const line = {};
    for (const [name, value] of Object.entries(row)) line[name] = plain(value);
    out.push(JSON.stringify(line));
}
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
