#!/usr/bin/env bash
# examples/slurm-match-array.sh runs as Slurm would run it, with an sbatch
# that runs each job at once (the array's tasks one after another, then the
# dependent merge): its ranking is that of one kerv match of the whole.
# Usage: slurm_example.sh KERV_BINARY SOURCE_DIR
set -u
kerv=$(realpath "$1")
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$kerv" "$work/bin/kerv"
cat >"$work/bin/sbatch" <<'FAKE'
#!/usr/bin/env bash
# sbatch [--parsable] [--array=1-M] [--dependency=...] [--export=ALL[,VAR=V]] [--cpus-per-task=C] SCRIPT ARGS...
array="" extra=""
# The CPUs of each task, as Slurm tells them: --cpus-per-task, or the
# script's #SBATCH line.
cpus=""
while [[ $1 == --* ]]; do
    case $1 in
        --array=*) array=${1#--array=} ;;
        --cpus-per-task=*) cpus=${1#--cpus-per-task=} ;;
        --export=ALL,*) extra=${1#--export=ALL,} ;;
    esac
    shift
done
[ -n "$cpus" ] || cpus=$(sed -n 's/^#SBATCH --cpus-per-task=//p' "$1")
export SLURM_CPUS_PER_TASK=${cpus:-1}
if [ -n "$array" ]; then
    for ((task = ${array%-*}; task <= ${array#*-}; ++task)); do SLURM_ARRAY_TASK_ID=$task bash "$@" || exit 1; done
else
    env ${extra:+"$extra"} bash "$@" || exit 1
fi
echo 4242
FAKE
chmod +x "$work/bin/sbatch"
cp "$source/examples/observed-4layer.txt" "$work/"
cd "$work" || exit 2
export PATH="$work/bin:$PATH" PARTS=3 OPTIONS="--layer points --top 4"
bash "$source/examples/slurm-match-array.sh" observed-4layer.txt >/dev/null || { echo "the script failed"; exit 1; }
kerv match --layer points --top 4 observed-4layer.txt >whole.txt
kerv match --layer points --top 4 --json observed-4layer.txt >whole.jsonl
status=0
cmp whole.txt ranking.txt || status=1
cmp whole.jsonl ranking.jsonl || status=1
[ "$(ls shards)" = "$(printf 'part-1-of-3.jsonl\npart-2-of-3.jsonl\npart-3-of-3.jsonl')" ] || { ls shards; status=1; }
[ $status -eq 0 ] && echo "the array's merge is the whole run"
exit $status
