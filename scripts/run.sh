#!/usr/bin/env bash
# Builds and starts the native Linux shell; it prints the planner's address. What the build needs
# is installed first (as root; otherwise the exact apt-get line is printed): only what the shell
# needs, so the account service is configured only where its libraries already are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --shell
cmake --preset linux >/dev/null
cmake --build --preset linux --target vellora
exec build/linux/vellora "$@"
