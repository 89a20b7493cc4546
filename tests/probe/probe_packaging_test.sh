#!/usr/bin/env bash
# What ships with lumetta-probe is valid for the tools that read it: the alert rules for promtool,
# the scrape example for Prometheus, the systemd unit for systemd-analyze (its ExecStart pointed at
# the built program, the one thing that differs before the package is installed).
# Usage: probe_packaging_test.sh <source-dir> <lumetta-probe>
set -euo pipefail
src=$1 probe=$2
dir=$src/packaging/probe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

promtool check rules "$dir/lumetta-probe-alerts.yml"
promtool check config --syntax-only "$dir/prometheus-scrape.yml"

unit=lumetta-probe@.service
grep -q '^ExecStart=/usr/bin/lumetta-probe ' "$dir/$unit" || { echo "FAIL: ExecStart is not the installed program" >&2; exit 1; }
sed "s|^ExecStart=/usr/bin/lumetta-probe |ExecStart=$probe |" "$dir/$unit" > "$work/$unit"
ln -s "$unit" "$work/lumetta-probe@dev-shm-mxl.service"
if ! out=$(cd "$work" && systemd-analyze verify --man=no ./lumetta-probe@dev-shm-mxl.service 2>&1) || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify: $out" >&2
  exit 1
fi
echo "rules, scrape example and unit are valid"
