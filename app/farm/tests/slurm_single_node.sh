#!/usr/bin/env bash
# The Slurm script of an encode farm on a real Slurm: a single-node cluster (munged, slurmctld and
# slurmd on the loopback interface, a minimal slurm.conf, everything in a temporary folder, run as
# the current user) runs the script "quillset plan --slurm" writes: the array of segment tasks and
# the join that depends on it. The joined streams must be those of the same plan encoded and joined
# here without Slurm. Every daemon started is stopped again (by its process number).
#
#   slurm_single_node.sh QUILLSET TEST_SUPPORT_DIR
#
# Exit 0: passed; 1: failed; 77: skipped (Slurm or munge not installed, no free ports, a daemon
# that cannot start here), with the reason on standard output.
set -uo pipefail

quillset=${1:?the quillset program}
support=${2:?the test support folder}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in munged slurmctld slurmd sbatch squeue scontrol; do
  command -v "$tool" > /dev/null || skip "$tool is not installed (apt-get install slurm-wlm munge)"
done

work=$(mktemp -d)
chmod 700 "$work"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2> /dev/null
  done
  [ -n "${KEEP_SLURM_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap stop EXIT

# munge: a key and a socket of this run alone.
mkdir -m 700 "$work/munge"
if command -v mungekey > /dev/null; then
  mungekey --create --keyfile="$work/munge/munge.key" > /dev/null 2>&1 || skip "mungekey cannot create a key"
else
  dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
fi
chmod 600 "$work/munge/munge.key"
munged --force --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" \
  --seed-file="$work/munge/munged.seed" > "$work/munge/start.log" 2>&1 ||
  skip "munged does not start here: $(tail -n 1 "$work/munge/start.log")"
pids+=("$(cat "$work/munge/munged.pid")")

# Two free ports on the loopback interface.
port_free() { ! (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
ports=()
for _ in $(seq 1 50); do
  port=$((20000 + RANDOM % 30000))
  port_free "$port" && port_free $((port + 1)) && { ports=("$port" $((port + 1))); break; }
done
[ ${#ports[@]} -eq 2 ] || skip "no two free ports on 127.0.0.1"

node=$(hostname -s)
user=$(id -un)
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" << EOF
ClusterName=quillset
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=farm Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -i -f "$SLURM_CONF" > "$work/slurmctld.out" 2>&1 ||
  skip "slurmctld does not start here: $(tail -n 2 "$work/slurmctld.log" "$work/slurmctld.out" 2> /dev/null | tr '\n' ' ')"
for _ in $(seq 1 50); do [ -s "$work/slurmctld.pid" ] && break; sleep 0.1; done
[ -s "$work/slurmctld.pid" ] || skip "slurmctld did not start: $(tail -n 2 "$work/slurmctld.log" | tr '\n' ' ')"
pids+=("$(cat "$work/slurmctld.pid")")
slurmd -N "$node" -f "$SLURM_CONF" > "$work/slurmd.out" 2>&1 ||
  skip "slurmd does not start here: $(tail -n 2 "$work/slurmd.log" "$work/slurmd.out" 2> /dev/null | tr '\n' ' ')"
for _ in $(seq 1 50); do [ -s "$work/slurmd.pid" ] && break; sleep 0.1; done
[ -s "$work/slurmd.pid" ] || skip "slurmd did not start: $(tail -n 2 "$work/slurmd.log" | tr '\n' ' ')"
pids+=("$(cat "$work/slurmd.pid")")
idle=
for _ in $(seq 1 100); do
  state=$(sinfo -h -n "$node" -o %t 2> /dev/null)
  [ "$state" = idle ] && { idle=1; break; }
  sleep 0.2
done
[ -n "$idle" ] || skip "the node does not come up (state \"$state\"): $(tail -n 2 "$work/slurmd.log" | tr '\n' ' ')"

# A short two-pass DVD project in 3 segments, the Slurm script written by the plan.
farm="$work/farm"
mkdir "$farm"
cd "$farm" || fail "no work folder"
bash "$support/make_material.sh" progressive clip.y4m --seconds 4 --size 352x240 --scene 1.5 ||
  fail "the material was not made"
"$quillset" job new film.qsp -t dvd-ntsc-4:3-vbr-mpa --set Video.Width=352 --set Video.Height=240 \
  --set Video.VBR_AvgBitRate=1500000 --set Video.VBR_MaxBitRate=3000000 clip.y4m 2> /dev/null || fail "job new"
"$quillset" plan film.qsp --segments 3 --slurm --max-running 2 --dvd-video > plan.out 2>&1 ||
  fail "plan: $(cat plan.out)"
[ -x film.slurm.sh ] || fail "plan --slurm wrote no film.slurm.sh"

QUILLSET="$quillset" ./film.slurm.sh > submit.out 2>&1 || fail "the Slurm script failed: $(cat submit.out)"
echo "submitted: $(tr '\n' ' ' < submit.out)"
for _ in $(seq 1 600); do
  [ -z "$(squeue -h -o %i 2> /dev/null)" ] && break
  sleep 0.5
done
[ -z "$(squeue -h -o %i)" ] && echo "every job done" || fail "jobs still queued: $(squeue)"
for log in quillset-segment-*.log quillset-join.log; do
  [ -f "$log" ] || fail "no $log: the tasks did not run"
done
[ -f film.mpg ] && [ -f film.m2v ] || fail "the join did not run: $(cat quillset-join.log)"
grep -q "3 segments" quillset-join.log || fail "the join's log: $(cat quillset-join.log)"
slurm_video=$(sha256sum < film.m2v)
slurm_stream=$(sha256sum < film.mpg)

# The same plan encoded and joined here without Slurm.
rm -rf film.segments/segment-* film.m2v film.mpg
"$quillset" encode-segment film.plan.json --all --jobs 2 -q || fail "encode-segment --all"
"$quillset" join film.plan.json --dvd-video 2> /dev/null || fail "join"
[ "$(sha256sum < film.m2v)" = "$slurm_video" ] || fail "the video joined under Slurm differs from the local run's"
[ "$(sha256sum < film.mpg)" = "$slurm_stream" ] || fail "the stream joined under Slurm differs from the local run's"
echo "OK: 3 segment tasks and the dependent join ran under Slurm $(sinfo -V | cut -d' ' -f2); the joined streams are those of the local run"
