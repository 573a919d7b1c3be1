# fish completion for tavro-rag
#
# Installed as share/fish/vendor_completions.d/tavro-rag.fish, which fish loads
# on the first <Tab> after "tavro-rag". Offers the flags anywhere, "ingest" as
# the first word once its first letters are typed, and file names after
# "ingest". An ingest takes neither --vertex nor -n, so those are not offered
# there; the query of a search is free text, so no file names are offered for
# it.

# Succeeds when the words before the cursor make the command line the given
# mode: "none" (no word yet), "ingest" or "search". Flags may stand anywhere
# and -n/--limit consume the word after them, so the first other word decides.
function __tavro_rag_mode_is
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l skip 0
    set -l mode none
    for token in $tokens
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $token
            case -n --limit
                set skip 1
            case '-?*'
            case ingest
                set mode ingest
                break
            case '*'
                set mode search
                break
        end
    end
    test $mode = $argv[1]
end

complete -c tavro-rag -f
# "ingest" only once its first letters are typed: on an empty word, Tab would
# insert it in front of a query being typed.
complete -c tavro-rag -n '__tavro_rag_mode_is none; and string length -q -- (commandline -ct)' -a ingest -d 'Store documents in the backends'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -F

complete -c tavro-rag -l joplin -d 'Use the Joplin Data API'
complete -c tavro-rag -l surreal -d 'Use the SurrealDB server'
complete -c tavro-rag -l local -d 'Use the local index file'
complete -c tavro-rag -n 'not __tavro_rag_mode_is ingest' -l vertex -d 'Use the Vertex AI RAG Engine'
complete -c tavro-rag -n 'not __tavro_rag_mode_is ingest' -s n -l limit -x -d 'Hits per backend (default 8)'
complete -c tavro-rag -l json -d 'Print one JSON document'
complete -c tavro-rag -n 'not __tavro_rag_mode_is ingest' -l words -d 'Match any of the words, ranked'
complete -c tavro-rag -n 'not __tavro_rag_mode_is ingest' -l phrase -d 'Match the query as one phrase'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -l words -d 'Also define the index words searches need'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -l phrase -d 'Store only (the default)'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -s r -l recursive -d 'Walk the folders among the paths'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -l prune -d 'Remove what was deleted from the folders'
complete -c tavro-rag -n '__tavro_rag_mode_is ingest' -l dry-run -d 'Report without writing anything'
complete -c tavro-rag -l describe -d 'Print the one-line description'
complete -c tavro-rag -s h -l help -d 'Print the usage'
complete -c tavro-rag -s V -l version -d 'Print the version'
# --mcp stands alone: offered only as the first word.
complete -c tavro-rag -n 'test (count (commandline -opc)) -eq 1' -l mcp -d 'Serve the Model Context Protocol on stdio'
