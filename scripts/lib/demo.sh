# What the demo (scripts/demo.sh) and the README check (scripts/check-readme.py)
# share: where the demo lives, its sample notes, and the environment that
# points the tool at a demo pair. Sourced, not run.
#
# Document ids derive from a file's canonical path, so the samples are
# ingested from one fixed place, the same on every machine and from every
# clone: that is what makes the ids and paths the README shows the ones a
# user gets. The demo pair's state (pid files, logs, Joplin profile) lives
# beside them; `bash scripts/demo.sh stop` removes the whole folder.

DEMO_HOME=/var/tmp/tavro-rag-demo
DEMO_SAMPLES=$DEMO_HOME/samples
DEMO_PAIR=$DEMO_HOME/pair

# Brings $DEMO_SAMPLES in line with docs/samples of the tree at $1. Each file
# is replaced in one rename, and only when it differs, so that a run reading
# the samples at the same time never sees half a file.
demo_copy_samples() {
  local source_dir=$1 file name
  mkdir -p "$DEMO_SAMPLES"
  for file in "$source_dir"/docs/samples/*; do
    name=${file##*/}
    cmp -s "$file" "$DEMO_SAMPLES/$name" && continue
    cp "$file" "$DEMO_SAMPLES/.$name.new"
    chmod 0644 "$DEMO_SAMPLES/.$name.new"
    mv -f "$DEMO_SAMPLES/.$name.new" "$DEMO_SAMPLES/$name"
  done
  # Samples no longer in the tree.
  for file in "$DEMO_SAMPLES"/*; do
    [[ -e $file && ! -e $source_dir/docs/samples/${file##*/} ]] && rm -f "$file"
  done
  return 0
}

# Points the tool at the pair whose state is in $1, whatever this shell had
# set: its URLs and token, the demo's namespace and database, no login, no
# notebook and the default backends.
demo_env() {
  local state=$1
  SURREAL_URL=$(cat "$state/surreal.url")
  JOPLIN_URL=$(cat "$state/joplin.url")
  JOPLIN_TOKEN=$(cat "$state/joplin.token")
  export SURREAL_URL JOPLIN_URL JOPLIN_TOKEN SURREAL_NS=demo SURREAL_DB=demo
  unset SURREAL_USER SURREAL_PASS SURREAL_TABLE JOPLIN_PORT JOPLIN_NOTEBOOK_ID TAVRO_RAG_BACKENDS
}

# Joplin indexes a new note for search a moment after it is written: waits
# (up to about 20 s) until the samples are found there. $1 is the tool.
demo_wait_indexed() {
  local tool=$1
  for _ in $(seq 200); do
    [[ -n $("$tool" offsite --joplin 2>/dev/null) ]] && return 0
    sleep 0.1
  done
  return 1
}

# SurrealDB builds the words mode's full-text indexes in the background, a
# moment after an ingest --words: waits (up to about 20 s) until a words
# search finds the samples there. $1 is the tool.
demo_wait_words() {
  local tool=$1
  for _ in $(seq 200); do
    [[ -n $("$tool" "nightly snapshots" --words --surreal 2>/dev/null) ]] && return 0
    sleep 0.1
  done
  return 1
}

# Whether the peer ($1: surreal or joplin) of the pair in $2 is running.
demo_peer_running() {
  [[ -f $2/$1.pid && -f $2/$1.url ]] && kill -0 "$(cat "$2/$1.pid")" 2>/dev/null
}
