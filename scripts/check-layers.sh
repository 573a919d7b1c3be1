#!/usr/bin/env bash
# Fails when a file under src/ includes a unit above its own. The units, from
# the bottom up, are listed below; a unit may include its own headers and
# those of any unit beneath it. main talks only to commands (and the records
# and text helpers every unit shares). Test helpers (support/...) are exempt.
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

layers=(text records config backends retrieval commands main)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
# Units a unit may not include although they sit lower.
declare -A skip=([main]="config backends retrieval")

faults=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  unit=${rel%%/*}
  if [[ -z ${rank[$unit]+x} ]]; then
    echo "layers: $rel: the folder src/$unit is not a known unit (${layers[*]})"
    faults=$((faults + 1))
    continue
  fi
  while IFS=: read -r line target; do
    used=${target%%/*}
    [[ $used == support ]] && continue
    if [[ -z ${rank[$used]+x} ]]; then
      echo "layers: $rel:$line includes \"$target\": no unit $used under src/"
      faults=$((faults + 1))
    elif ((rank[$used] > rank[$unit])); then
      echo "layers: $rel:$line includes \"$target\": $unit may not include $used, which sits above it (${layers[*]}, bottom first)"
      faults=$((faults + 1))
    elif [[ " ${skip[$unit]:-} " == *" $used "* ]]; then
      echo "layers: $rel:$line includes \"$target\": $unit reaches $used only through commands"
      faults=$((faults + 1))
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
           while IFS= read -r t; do grep -n -m1 -F "\"$t\"" "$file" | cut -d: -f1 | tr -d '\n'; echo ":$t"; done)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((faults)); then
  echo "layers: $faults include(s) against the order"
  exit 1
fi
echo "layers: every include under src/ points down"
