// Preloaded (node --require) into the Joplin terminal client so that its Data
// API searches like the desktop app's: the terminal client builds its search
// index once, ten seconds after start-up, and never again, while the desktop
// app keeps it up to date after every note change. Here each recorded note
// change triggers Joplin's own SearchEngine.syncTables(), so a note written
// through the API is found by GET /search a fraction of a second later.
'use strict';

const path = require('path');

// Resolve Joplin's modules from the joplin package itself so that this file
// gets the very instances (event bus, search engine singleton) it uses.
const joplinDir = path.dirname(require.resolve('joplin/main.js'));
const fromJoplin = (name) => require(require.resolve(name, { paths: [joplinDir] }));

const { default: eventManager, EventName } = fromJoplin('@joplin/lib/eventManager');

const TYPE_NOTE = 1; // BaseModel.TYPE_NOTE

let pending = false;
let draining = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function drain() {
    draining = true;
    try {
        // Loaded lazily: by the time a change is recorded the app has set up
        // the models and given the engine its database.
        const engine = fromJoplin('@joplin/lib/services/search/SearchEngine').default.instance();
        while (pending) {
            if (!engine.db()) return; // not started yet; the start-up sync will index it
            // syncTables() returns at once while another run (the client's own
            // delayed one) is indexing, which could miss this change: wait it out.
            while (engine.isIndexing_) await sleep(20);
            pending = false;
            await engine.syncTables();
        }
    } catch (error) {
        console.error('search-reindex: syncTables failed:', error);
    } finally {
        draining = false;
    }
}

eventManager.on(EventName.ItemChange, (event) => {
    if (event.itemType !== TYPE_NOTE) return;
    pending = true;
    if (!draining) void drain();
});
