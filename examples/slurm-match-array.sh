#!/bin/bash
# kerv match on a Slurm cluster: every polytype of N layers ranked in M
# parts, one array task per part, then one dependent job that merges them.
#
#     sbatch examples/slurm-match-array.sh observed.txt        # N from its line "N n"
#
# Submitted without SLURM_ARRAY_TASK_ID, the script submits itself twice: as
# the array job of M tasks (task K runs `kerv match --shard K/M`), and as the
# merge, which starts once every task has ended well (afterok) and writes the
# table to ranking.txt and the JSON Lines to ranking.jsonl. Set PARTS (M),
# OPTIONS (the options of kerv match, the same for the shards and the merge:
# --layer, --top, --twins ...) and the #SBATCH lines for your cluster (each
# task scores on its --cpus-per-task threads). 15
# layers are about 2.6 billion polytypes: 200 parts take some minutes each.
#SBATCH --job-name=kerv-match
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --time=02:00:00
#SBATCH --output=kerv-match-%A_%a.log
set -euo pipefail

PARTS=${PARTS:-200}
OPTIONS=${OPTIONS:-}
observed=${1:?usage: sbatch slurm-match-array.sh OBSERVED}
shards=${SHARDS:-shards}
script=$(realpath "$0")

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
    # One part: written to a temporary name and renamed when it is whole, so
    # that a task that fails leaves no shard that looks finished.
    part="$shards/part-$SLURM_ARRAY_TASK_ID-of-$PARTS.jsonl"
    # shellcheck disable=SC2086
    kerv match $OPTIONS --threads "$SLURM_CPUS_PER_TASK" --exact-groups --shard "$SLURM_ARRAY_TASK_ID/$PARTS" \
        "$observed" >"$part.tmp"
    mv "$part.tmp" "$part"
elif [ "${KERV_MERGE:-0}" = 1 ]; then
    # shellcheck disable=SC2086
    kerv match $OPTIONS --merge "$observed" "$shards"/part-*-of-"$PARTS".jsonl >ranking.txt.tmp
    # shellcheck disable=SC2086
    kerv match $OPTIONS --json --merge "$observed" "$shards"/part-*-of-"$PARTS".jsonl >ranking.jsonl.tmp
    mv ranking.txt.tmp ranking.txt
    mv ranking.jsonl.tmp ranking.jsonl
else
    mkdir -p "$shards"
    export PARTS OPTIONS SHARDS="$shards"
    array=$(sbatch --parsable --array="1-$PARTS" --export=ALL "$script" "$observed")
    sbatch --dependency="afterok:$array" --export=ALL,KERV_MERGE=1 --cpus-per-task=1 "$script" "$observed"
fi
