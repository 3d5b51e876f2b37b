// Writes the npm dbffile corpus into the folder given: a dBase IV table
// (dbffile's 0x8B) without memo fields. Run with node; the package is found
// in LIPIDIA_NPM_PEERS (scripts/deps.sh installs it there).
const path = require('path');
const {DBFFile} = require(path.join(process.env.LIPIDIA_NPM_PEERS, 'node_modules', 'dbffile'));

(async () => {
    const out = process.argv[2];
    const fields = [
        {name: 'NOM', type: 'C', size: 20},
        {name: 'VAL', type: 'N', size: 8, decimalPlaces: 2},
        {name: 'OK', type: 'L', size: 1},
    ];
    const t = await DBFFile.create(path.join(out, 'df_db4.dbf'), fields, {fileVersion: 0x8b});
    await t.appendRecords([
        {NOM: 'Hélène', VAL: 3.14, OK: true},
        {NOM: 'Zoé', VAL: -1.5, OK: false},
        {NOM: 'Noël', VAL: 0, OK: true},
    ]);
})().catch(e => {
    console.error(e.message);
    process.exit(1);
});
