#!/usr/bin/env bash
# Installs everything QuillNote needs on Debian 12. Idempotent: a second run only checks and returns in seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

log() { printf '[setup] %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_debian_packages() {
  mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$root/scripts/debian-packages.txt")
  local missing=()
  for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    log "Debian packages: all ${#wanted[@]} present"
    return
  fi
  log "Debian packages: installing ${#missing[@]} (${missing[*]})"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

check_node() {
  if ! command -v node >/dev/null 2>&1; then
    log "Node.js 20.19 or newer is required (with npm) to build the pages."
    exit 1
  fi
  local v; v=$(node -p 'process.versions.node')
  if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
    log "Node.js $v is too old: 20.19 or newer is required."
    exit 1
  fi
}

# npm ci only when the lock file changed since the last install.
install_npm_tree() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.quillnote-lock.sha256"
  local want; want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    log "npm packages in ${dir#$root/}: up to date"
    return
  fi
  log "npm packages in ${dir#$root/}: installing"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
}

install_debian_packages
check_node
for tree in "$root/web" "$root/tests/peers"; do
  install_npm_tree "$tree"
done
log "done"
