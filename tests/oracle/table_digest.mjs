// Prints the row count and an order-free digest of a table, read with mdb-reader in slices so
// that a file of hundreds of megabytes needs no more memory than the file itself:
//   node table_digest.mjs FILE TABLE
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, tableName] = process.argv.slice(2);
const table = new MDBReader(readFileSync(file)).getTable(tableName);

function plain(value) {
    if (value === null || value === undefined) return null;
    if (Buffer.isBuffer(value)) return value.toString("hex");
    if (value instanceof Date) return value.toISOString();
    if (typeof value === "bigint") return value.toString();
    return value;
}

// FNV-1a over the row's JSON; the digest adds the rows' hashes, so row order does not matter.
function hash(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; ++i) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
    return h;
}

let rows = 0;
let sum = 0n;
const slice = 20000;
for (let offset = 0; ; offset += slice) {
    const data = table.getData({ rowOffset: offset, rowLimit: slice });
    for (const row of data) {
        const line = {};
        for (const [name, value] of Object.entries(row)) line[name] = plain(value);
        sum = (sum + BigInt(hash(JSON.stringify(line)))) & 0xffffffffffffffffn;
    }
    rows += data.length;
    if (data.length < slice) break;
}
process.stdout.write(`${rows} ${sum.toString(16)}\n`);
