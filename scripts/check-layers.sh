#!/usr/bin/env bash
# Fails when a file under src/ includes a unit above its own. The units, from
# the bottom up, are listed below; a unit may include its own headers and
# those of any unit beneath it. main and mcp talk only to the units beneath
# them through commands (and the records and text helpers every unit shares). Test helpers (support/...) are exempt.
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

layers=(text records config backends retrieval commands mcp main)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
# Units a unit may not include although they sit lower.
declare -A skip=([main]="config backends retrieval" [mcp]="config backends retrieval")

faults=0
fault() { echo "layers: $1"; faults=$((faults + 1)); }
# One line per include: path:line:target.
while IFS=: read -r file line target; do
  rel=${file#"$src"/}
  unit=${rel%%/*}
  used=${target%%/*}
  [[ $used == support ]] && continue
  if [[ -z ${rank[$unit]+x} ]]; then
    fault "$rel: the folder src/$unit is not a known unit (${layers[*]})"
  elif [[ -z ${rank[$used]+x} ]]; then
    fault "$rel:$line includes \"$target\": no unit $used under src/"
  elif ((rank[$used] > rank[$unit])); then
    fault "$rel:$line includes \"$target\": $unit may not include $used, which sits above it (${layers[*]}, bottom first)"
  elif [[ " ${skip[$unit]:-} " == *" $used "* ]]; then
    fault "$rel:$line includes \"$target\": $unit reaches $used only through commands"
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src" |
         sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1:\2:\3/' | sort)

# The MCP server knows its environment only through the session wiring that
# main hands it: no name that reads the environment or the working folder
# (directly, or through a commands default that stands for the process's
# own) appears in its code. Its tests may build wirings of their own.
env_readers='getenv|secure_getenv|environ|process_env|getcwd|current_path|filesystem::absolute|chosen_match|match_setting|from_env|default_backends'
while IFS=: read -r file line text; do
  fault "${file#"$src"/}:$line reads the environment or the working folder itself ($(grep -oE "\b($env_readers)\b" <<<"$text" | head -1)): the MCP layer takes them from its SessionWiring"
done < <(grep -rnE --include='*.h' --include='*.cpp' --exclude='*_test.cpp' "\b($env_readers)\b" "$src/mcp" || true)

if ((faults)); then
  echo "layers: $faults fault(s) against the order"
  exit 1
fi
echo "layers: every include under src/ points down, and the MCP layer reads no environment of its own"
