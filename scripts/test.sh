#!/usr/bin/env bash
# Configures, builds and tests every preset: x86-64, 32-bit x86, and x86-64
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in default i386 sanitize; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
