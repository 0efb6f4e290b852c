#!/usr/bin/env bash
# Seeds of the reference_record target: records rendered by the codec's own
# compressor (compressed and raw proxy forms, every format), written by the
# fuzz target itself.   reference_record.sh CORPUSDIR BUILDDIR
set -euo pipefail
corpus="$1"
here="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$here/build-fuzz/fuzz_reference_record"
if [ ! -x "$bin" ]; then
  echo "reference_record seeds: $bin not built" >&2
  exit 1
fi
TSR_REFREC_SEEDS="$corpus" "$bin" >/dev/null 2>&1
