#!/usr/bin/env bash
# Installs what is missing, builds the tests with sanitizers and runs every test.
# Arguments go to ctest: ./test.sh -R NAME runs only the matching tests.
set -euo pipefail
cd "$(dirname "$0")"

# What only the tests need: the shells the completion scripts are for, the rollout's linter, Mender's tools,
# Hypothesis for the truth campaign.
./scripts/install-deps.sh zsh fish ansible-lint mender-artifact mender-client python3-hypothesis

build_dir=build-asan
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRIDOZI_SANITIZE=ON -DRIDOZI_RELEASE_CHECKS=ON >/dev/null
cmake --build "$build_dir" -j2

# The release package, which the package_layout test unpacks and checks. It is built only when the
# selected tests include package_layout: with no arguments, or with ones that select it.
selected=$(cd "$build_dir" && ctest -N "$@")
if grep -qE '^ *Test +#[0-9]+: package_layout$' <<<"$selected"; then
    package_dir=build-package
    cmake -S . -B "$package_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIDOZI_BUILD_TESTS=OFF -DRIDOZI_PACKAGE=ON >/dev/null
    cmake --build "$package_dir" -j2 --target ridozi-modbus-tool ridozi-modbus-cli cli_docs
    (cd "$package_dir" && rm -f ./*.deb && cpack -G DEB >/dev/null)
fi

cd "$build_dir"
ctest --output-on-failure --timeout 300 "$@"
