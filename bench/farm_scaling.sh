#!/usr/bin/env bash
# The encode farm on this machine: the whole plan - encode - join of a two-pass DVD project with
# 1 worker and with 2 (GNU parallel slots on this machine, as the recipe "quillset plan" prints
# runs them over ssh), alternating, RUNS times each, and the single-machine encode of the same
# project for reference. Material: photographs panned and zoomed with grain and hard cuts
# (tests/support/make_material.sh), SECONDS_OF_CLIP seconds at SIZE.
#
# Prints per run the plan (the whole-movie analysis), the segment phase's wall time, every
# segment's own time (from parallel's job log), the join (video join, the whole movie's sound,
# multiplex) and the total; then the medians, the ratio 1 worker / 2 workers, and a projection to
# more machines from the measured parts:
#   T(M) = plan + ceil(N / M) x (segment time for N segments) + join
# with N = max(M, SEGMENTS) segments of equal length, the segment time scaled from the measured
# mean segment time by the segment's length, and a job start-up per segment (parallel's own
# overhead) kept at its measured value.
#
#   bench/farm_scaling.sh [WORK_FOLDER]   (default build/bench/farm-scaling)
# Environment: RUNS (default 3), SECONDS_OF_CLIP (default 60), SIZE (default 720x480), SEGMENTS
# (default 6), SET (photographs, default holdout), BUILD (build folder, default build/bench).
# Needs: ffmpeg, parallel, bc, time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/bench/farm-scaling}
runs=${RUNS:-3}
seconds=${SECONDS_OF_CLIP:-60}
size=${SIZE:-720x480}
segments=${SEGMENTS:-6}
set=${SET:-holdout}
build=${BUILD:-$root/build/bench}
[ -n "${BUILD:-}" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLSET_TESTS=OFF \
  -DQUILLSET_BENCH=ON > /dev/null
nice -n 10 cmake --build "$build" --target quillset > /dev/null
mkdir -p "$work/bin"
ln -sf "$build/bin/quillset" "$work/bin/quillset"
export PATH="$work/bin:$PATH"
cd "$work"

clip=clip-$seconds-$size.y4m
[ -f "$clip" ] || bash "$root/tests/support/make_material.sh" progressive "$clip" --seconds "$seconds" --size "$size" \
  --scene 7 --set "$set"
quillset job new film.qsp -t dvd-ntsc-4:3-vbr-mpa --set "Video.Width=${size%x*}" --set "Video.Height=${size#*x}" \
  "$clip" -f 2> /dev/null

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results.txt
: > "$results"
for run in $(seq 1 "$runs"); do
  t0=$(now)
  /usr/bin/time -f "%U %S" -o cpu-single quillset encode film.qsp --yes -q 2> /dev/null
  single=$(elapsed "$t0" "$(now)")
  echo "single $single $(awk '{ printf "%.2f", $1 + $2 }' cpu-single)" >> "$results"
  for workers in 1 2; do
    rm -rf film.segments film.plan.json film.m2v film.mpg joblog
    rm -f cpu-*
    t0=$(now)
    /usr/bin/time -f "%U %S" -o cpu-plan quillset plan film.qsp --segments "$segments" --dvd-video > /dev/null 2>&1
    t1=$(now)
    parallel --sshlogin "$workers/:" --joblog joblog /usr/bin/time -f '"%U %S"' -o cpu-segment-{} \
      quillset encode-segment film.plan.json --index {} -q ::: $(seq 0 $((segments - 1)))
    t2=$(now)
    /usr/bin/time -f "%U %S" -o cpu-join quillset join film.plan.json --dvd-video 2> /dev/null
    t3=$(now)
    cpu() { cat "$@" | awk '{ s += $1 + $2 } END { printf "%.2f", s }'; }
    echo "cpu$workers $(cpu cpu-plan) $(cpu cpu-segment-*) $(cpu cpu-join)" >> "$results"
    each=$(awk 'NR > 1 { printf "%s ", $4 }' joblog)
    mean=$(awk 'NR > 1 { s += $4; n++ } END { printf "%.3f", s / n }' joblog)
    plan=$(elapsed "$t0" "$t1") encode=$(elapsed "$t1" "$t2") join=$(elapsed "$t2" "$t3") total=$(elapsed "$t0" "$t3")
    echo "workers$workers $plan $encode $join $total $mean" >> "$results"
    printf 'run %d, %d worker(s): plan %.2f s, segments %.2f s (each: %s), join %.2f s, total %.2f s\n' \
      "$run" "$workers" "$plan" "$encode" "$each" "$join" "$total"
  done
  printf 'run %d: single-machine encode %.2f s\n' "$run" "$single"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

field() { awk -v k="$1" -v f="$2" '$1 == k { print $f }' "$results" | median; }
single=$(field single 2)
for w in 1 2; do
  printf '%d worker(s), medians: plan %.2f s, segments %.2f s, mean segment %.2f s, join %.2f s, total %.2f s\n' "$w" \
    "$(field workers$w 2)" "$(field workers$w 3)" "$(field workers$w 6)" "$(field workers$w 4)" "$(field workers$w 5)"
done
t1=$(field workers1 5) t2=$(field workers2 5)
for w in 1 2; do
  printf '%d worker(s), processor seconds (medians): plan %.2f, all segments %.2f, join %.2f\n' "$w" \
    "$(field cpu$w 2)" "$(field cpu$w 3)" "$(field cpu$w 4)"
done
printf 'single-machine encode %.2f s (%.2f processor s); farm of 1 worker / farm of 2 workers: %.2f; single encode / farm of 2: %.2f\n' \
  "$single" "$(field single 3)" "$(echo "$t1 / $t2" | bc -l)" "$(echo "$single / $t2" | bc -l)"

# The projection: the plan and the join stay serial, the segments share out.
plan=$(field workers1 2) join=$(field workers1 4) mean=$(field workers1 6)
echo "projection for this ${seconds} s clip and for a 2 h film (plan and join grow with the length):"
for length in "$seconds" 7200; do
  scale=$(echo "$length / $seconds" | bc -l)
  for m in 1 2 16 64; do
    n=$(( m > segments ? m : segments ))
    per=$(echo "$mean * $segments / $n * $scale" | bc -l)
    rounds=$(( (n + m - 1) / m ))
    total=$(echo "$plan * $scale + $rounds * $per + $join * $scale" | bc -l)
    base=$(echo "$plan * $scale + $segments * $mean * $scale + $join * $scale" | bc -l)
    printf '  %6d s, %2d machines, %3d segments: %9.1f s (speed-up %.1fx against 1 machine)\n' "$length" "$m" "$n" \
      "$total" "$(echo "$base / $total" | bc -l)"
  done
done
