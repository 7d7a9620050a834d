#!/bin/sh
# The console program finds its device tools beside its real executable.
exec /opt/ridozi-modbus-tool/ridozi-modbus-cli "$@"
