# shellcheck shell=bash disable=SC2034  # the variables are for the scripts that source this
# Shared by bench/compare, bench/batch and bench/scaling (sourced, from the
# project's root): the build, the peers' names and output settings, the two
# modes and the measurement of one command.

# Peers from Debian, installed if missing (as root).
scripts/install-deps libbenchmark-dev imagemagick graphicsmagick libvips-tools netpbm time
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPIXMILL_BENCH=ON -DPIXMILL_TESTS=OFF >/dev/null
cmake --build build-bench --parallel "$(getconf _NPROCESSORS_ONLN)" >/dev/null
bin=build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${RUNS:-3}
cpu=${CPU:-1}

# ImageMagick 6 by its own names: a plain `convert` may be another program
# found earlier on PATH.
im_convert=convert-im6.q16
im_mogrify=mogrify-im6.q16

# The peers' PNG output: 8-bit grey, zlib level 9, adaptive filtering, no
# ancillary chunks.
im_out=(-strip -depth 8 -define png:bit-depth=8 -define png:color-type=0 -define png:compression-level=9 -define png:compression-filter=5 -define png:exclude-chunks=all)
gm_out=(+profile "'*'" -depth 8 -type Grayscale -quality 95)
vips_out='[compression=9,filter=all,strip]'
pnm_out=(pnmtopng -compression=9)

# The modes: "single" pins everything to one core with every tool's threads
# set to one; "multi" leaves each tool its default threading (pixmill: every
# CPU of the affinity mask; libvips: its own pool; ImageMagick and
# GraphicsMagick: OpenMP), unpinned.
threading_vars=(PIXMILL_THREADS OMP_NUM_THREADS MAGICK_THREAD_LIMIT VIPS_CONCURRENCY)
mode_single=(env PIXMILL_THREADS=1 OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1 taskset -c "$cpu")
mode_multi=(env "${threading_vars[@]/#/-u}")

# measure MODE COMMAND: runs the shell command $runs times in MODE (single,
# multi, or threads=N: multi with PIXMILL_THREADS=N); prints "median_s min_s
# peak_kib gnu_time_kib" (the largest of the runs' peaks), or nothing when a
# run fails. Time and peak come from bench/peak_rss; GNU time's %M of the
# same runs is printed beside it as a check.
measure() {
  local mode=$1 command=$2 prefix times=() peak=0 gnu=0
  # A command without a pipe replaces the shell, whose memory then does not
  # count.
  case $command in *'|'*) ;; *) command="exec $command" ;; esac
  case $mode in
    single) prefix=("${mode_single[@]}") ;;
    multi) prefix=("${mode_multi[@]}") ;;
    threads=*) prefix=("${mode_multi[@]}" "PIXMILL_THREADS=${mode#threads=}") ;;
  esac
  for _ in $(seq "$runs"); do
    "${prefix[@]}" "$bin/bench/peak_rss" "$work/peak" /usr/bin/time -o "$work/gnu_time" -f %M \
      bash -c "set -o pipefail; $command" >/dev/null 2>"$work/stderr" || return 0
    local seconds kib g
    read -r seconds kib <"$work/peak"
    g=$(tail -n 1 "$work/gnu_time")
    times+=("$seconds")
    if ((kib > peak)); then peak=$kib; fi
    if ((g > gnu)); then gnu=$g; fi
  done
  echo "$(median "${times[@]}") $(printf '%s\n' "${times[@]}" | sort -g | head -n 1) $peak $gnu"
}

# median VALUE...: the middle value (the lower middle of an even count).
median() {
  printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"
}

# ratio A B: A / B to two places.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

machine_line() {
  printf 'machine: %s, %s CPUs (%s in the affinity mask); %s; %s MiB of memory\n' "$(uname -m)" \
    "$(getconf _NPROCESSORS_ONLN)" "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" \
    "$(awk '/MemTotal/ { print int($2 / 1024) }' /proc/meminfo)"
}
