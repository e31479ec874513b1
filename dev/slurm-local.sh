#!/usr/bin/env bash
# A one-node SLURM cluster on this machine, to try and test the workflows' cluster
# profile (workflow/profiles/slurm) without a cluster. Needs root.
#   slurm-local.sh start   installs slurm-wlm and munge when missing, writes a
#                          configuration for this host, starts the daemons and waits
#                          until the node is idle
#   slurm-local.sh stop    cancels the cluster's jobs and stops the daemons that start
#                          started, and nothing else
# It refuses to touch a machine that has a SLURM configuration it did not write.
set -euo pipefail

conf=/etc/slurm/slurm.conf
state=/var/lib/quorin-slurm-local   # our copy of the configuration, pids, daemon logs
started=$state/started              # one line per daemon we started: NAME PID START_TIME
partition=local
policy_rc=/usr/sbin/policy-rc.d     # Debian's switch for daemon starts by packages
# The SLURM commands here talk to this cluster only, whatever the caller's SLURM_CONF.
callers_slurm_conf=${SLURM_CONF:-}
export SLURM_CONF=$state/slurm.conf

say() { echo "slurm-local: $*"; }
die() { echo "slurm-local: $*" >&2; exit 1; }

# Field 22 of /proc/PID/stat, the start time: a pid plus its start time names one
# process for good, even after the pid is reused.
start_time() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

alive_as_recorded() {   # PID START_TIME
  [ -n "$1" ] && [ "$(start_time "$1")" = "$2" ]
}

our_daemons_alive() {
  [ -f "$started" ] || return 1
  local name pid since
  while read -r name pid since; do
    alive_as_recorded "$pid" "$since" && return 0
  done < "$started"
  return 1
}

# A configuration is ours when it is byte for byte the one start wrote.
written_by_us() { [ -f "$state/slurm.conf" ] && cmp -s "$1" "$state/slurm.conf"; }

refuse_foreign_setup() {
  if [ -n "$callers_slurm_conf" ] && [ "$callers_slurm_conf" != "$conf" ]; then
    die "SLURM_CONF names $callers_slurm_conf, the configuration of another cluster: nothing" \
        "was changed. Unset SLURM_CONF to use this script's cluster."
  fi
  local file
  for file in "$conf" /etc/slurm-llnl/slurm.conf; do
    [ -e "$file" ] || continue
    [ "$file" = "$conf" ] && written_by_us "$file" && continue
    die "$file exists and was not written by this script: this machine has a SLURM set-up" \
        "of its own, so nothing was changed. Use that cluster, or move $file away."
  done
  if our_daemons_alive; then
    die "the cluster is already running (see $started); run '$0 stop' first"
  fi
  local others
  others=$(for name in slurmctld slurmctld-wlm slurmd slurmd-wlm; do pgrep -x "$name" || true; done)
  if [ -n "$others" ]; then
    die "SLURM daemons that this script did not start are running (pids" \
        "${others//$'\n'/ }): nothing was changed."
  fi
}

install_packages() {
  local missing=() p
  for p in slurm-wlm munge; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  # The packages would start their daemons with no configuration; the Debian way to
  # hold that back is a policy-rc.d that denies every start (unless one is in place).
  if [ -e "$policy_rc" ]; then
    apt_install "${missing[@]}"
  else
    trap 'rm -f "$policy_rc"' EXIT
    printf '#!/bin/sh\nexit 101\n' > "$policy_rc" && chmod 755 "$policy_rc"
    apt_install "${missing[@]}"
    rm -f "$policy_rc"
    trap - EXIT
  fi
}

apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq -o DPkg::Lock::Timeout=300 --no-install-recommends "$@" >/dev/null
}

write_config() {
  local node hardware
  node=$(hostname -s)
  # slurmd -C prints this host's CPUs, sockets, cores, threads and RealMemory as a
  # node line; the node is reached on the loopback address.
  hardware=$(/usr/sbin/slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
  [ -n "$hardware" ] || die "slurmd -C did not describe this host's hardware"
  mkdir -p "$state/ctld" "$state/spool" "$state/log" "$(dirname "$conf")"
  cat > "$state/slurm.conf" <<EOF
# Written by quorin's dev/slurm-local.sh: a one-node cluster on this host for
# trying the workflows' SLURM profile; 'dev/slurm-local.sh stop' stops it.
ClusterName=quorin-local
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
AuthType=auth/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/log/slurmctld.log
SlurmdLogFile=$state/log/slurmd.log
# no accounting database, no cgroups
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
# jobs share the node by cores and memory
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ReturnToService=2
KillWait=5
# finished jobs stay listed for an hour (squeue -t all)
MinJobAge=3600
NodeName=$node NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=$partition Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  cp "$state/slurm.conf" "$conf.tmp.$$"
  mv "$conf.tmp.$$" "$conf"
}

record() {   # NAME PIDFILE
  local pid=""
  for _ in $(seq 20); do
    pid=$(cat "$2" 2>/dev/null || true)
    [ -n "$pid" ] && [ -n "$(start_time "$pid")" ] && break
    pid=""
    sleep 0.5
  done
  [ -n "$pid" ] || return 1
  echo "$1 $pid $(start_time "$pid")" >> "$started"
}

munge_answers() { munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1; }

start_munged() {
  if munge_answers; then
    say "using the munged that is already running"
    return 0
  fi
  [ -e /etc/munge/munge.key ] || runuser -u munge -- mungekey -c
  install -d -o munge -g munge -m 0755 /run/munge
  rm -f /run/munge/munged.pid
  runuser -u munge -- /usr/sbin/munged --pid-file=/run/munge/munged.pid ||
    fail_start "munged did not start"
  record munged /run/munge/munged.pid || fail_start "munged did not start"
  wait_until 10 "munged answers" munge_answers
}

start_slurm_daemon() {   # NAME [OPTION]
  rm -f "$state/$1.pid"
  "/usr/sbin/$1" "${@:2}" || fail_start "$1 did not start" "$state/log/$1.log"
  record "$1" "$state/$1.pid" || fail_start "$1 did not start" "$state/log/$1.log"
}

slurmctld_answers() { scontrol ping >/dev/null 2>&1; }

node_idle() { [ "$(sinfo -h -N -n "$(hostname -s)" -o %T)" = idle ]; }

wait_until() {   # SECONDS WHAT COMMAND...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  while :; do
    fail_if_one_exited
    "$@" && return 0
    [ $SECONDS -lt $deadline ] || fail_start "timed out waiting until $what"
    sleep 1
  done
}

fail_if_one_exited() {
  local name pid since
  while read -r name pid since; do
    alive_as_recorded "$pid" "$since" ||
      fail_start "$name exited while starting" "$state/log/$name.log"
  done < "$started"
}

fail_start() {   # MESSAGE [LOG]
  echo "slurm-local: $1" >&2
  local log
  for log in $(printf '%s\n' "${2:-}" "$state"/log/slurm{ctld,d}.log | sort -u); do
    [ -s "$log" ] && { echo "--- last lines of $log" >&2; tail -n 15 "$log" >&2; }
  done
  stop_cluster >&2
  exit 1
}

start_cluster() {
  [ "$(id -u)" -eq 0 ] || die "start needs root (it installs packages and starts daemons)"
  refuse_foreign_setup
  install_packages
  refuse_foreign_setup   # the packages ship no slurm.conf; make sure of it
  write_config
  : > "$started"
  for log in "$state"/log/*.log; do : > "$log"; done   # logs of this start only
  start_munged
  start_slurm_daemon slurmctld -c   # -c: no jobs carried over from an earlier run
  wait_until 30 "slurmctld answers" slurmctld_answers
  start_slurm_daemon slurmd
  wait_until 60 "node $(hostname -s) is idle" node_idle
  say "node $(hostname -s) is idle in partition '$partition':" \
      "$(sinfo -h -N -o '%c CPUs, %m MB')"
}

stop_cluster() {
  if ! our_daemons_alive; then
    say "no daemon started by this script is running"
    rm -f "$started"
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || die "stop needs root (the daemons run as root and munge)"
  cancel_jobs
  local lines line name pid since
  mapfile -t lines < <(tac "$started")   # the reverse of the start order
  for line in "${lines[@]}"; do
    read -r name pid since <<< "$line"
    alive_as_recorded "$pid" "$since" || continue
    say "stopping $name (pid $pid)"
    kill "$pid"
    for _ in $(seq 30); do
      alive_as_recorded "$pid" "$since" || continue 2
      sleep 1
    done
    say "$name (pid $pid) ignored SIGTERM for 30 s: killing it"
    kill -KILL "$pid"
  done
  rm -f "$started"
}

# Jobs still queued or running would outlive slurmd in their own slurmstepd.
cancel_jobs() {
  local name pid since
  read -r name pid since < <(grep '^slurmctld ' "$started") || return 0
  alive_as_recorded "$pid" "$since" && slurmctld_answers || return 0
  local jobs
  jobs=$(squeue -h -o %i 2>/dev/null || true)
  [ -n "$jobs" ] || return 0
  say "cancelling jobs ${jobs//$'\n'/ }"
  # shellcheck disable=SC2086
  scancel $jobs || true
  for _ in $(seq 30); do
    [ -z "$(squeue -h -o %i 2>/dev/null)" ] && return 0
    sleep 1
  done
  say "jobs still listed after 30 s: $(squeue -h -o %i | tr '\n' ' ')"
}

case "${1:-}" in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
