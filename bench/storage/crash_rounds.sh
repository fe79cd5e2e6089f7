#!/usr/bin/env bash
# Runs the SIGKILL crash test of the record file for many more rounds than
# the test command does. Usage: bench/storage/crash_rounds.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-2000}
KZ_CRASH_ROUNDS=$rounds "$build/bin/catalog_test_datafile_crash" --gtest_filter='*Storm*'
