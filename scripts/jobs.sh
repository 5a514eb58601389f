# shellcheck shell=bash
# Commands run side by side: each starts in the background with its standard
# output kept in a file, and all are waited for together. Sourced by the
# scripts that run things at once; the caller sets jobs_dir, a folder of its
# own for the outputs.
#
#   job NAME COMMAND...   starts COMMAND in the background, its standard
#                         output going to jobs_dir/NAME.log
#   jobs_wait             waits for every job started since the last wait;
#                         fails when any of them failed
#   job_status NAME       the status NAME's command ended with (after
#                         jobs_wait)
#   job_output NAME       what NAME's command printed

declare -A job_pids=() job_statuses=()

job() {
  local name=$1
  shift
  "$@" >"${jobs_dir:?jobs_dir is not set}/$name.log" &
  job_pids[$name]=$!
}

jobs_wait() {
  local name failed=0
  for name in "${!job_pids[@]}"; do
    job_statuses[$name]=0
    wait "${job_pids[$name]}" || { job_statuses[$name]=$? && failed=1; }
  done
  job_pids=()
  return "$failed"
}

job_status() {
  return "${job_statuses[$1]}"
}

job_output() {
  cat "$jobs_dir/$1.log"
}
