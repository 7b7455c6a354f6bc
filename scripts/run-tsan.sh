#!/bin/bash
# The File Manager's walk under ThreadSanitizer: builds the tests of the
# File Manager, the directory iterator and the size calculation (the ones
# that run the metadata read-ahead's threads) in build-tsan, and runs them.
# Any data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(fsref_test fs_iterator_test catalog_test launch_services_test dir_iter_test
       size_accumulation_test read_ahead_walk_test)
cmake -S . -B build-tsan -G Ninja -DVANTLOW_SANITIZE_THREAD=ON -DVANTLOW_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug
cmake --build build-tsan --target "${tests[@]}"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
for t in "${tests[@]}"; do
  echo "== $t"
  build-tsan/tests/"$t" --gtest_brief=1
done
