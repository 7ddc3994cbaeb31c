#!/usr/bin/env bash
# Installs what is missing, builds the Linux and the Windows programs from
# nothing and runs every test: the Windows build's tests under Wine, then
# the Linux suite through CTest (whose summary is the last line).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
cmake --build build-win -j"$JOBS"
bash scripts/test-windows.sh build-win
bash tests/wine/gui_test.sh build-win build/qd-sim
bash tests/wine/gui_emulated_unit_test.sh build-win build

cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS" --timeout 600
