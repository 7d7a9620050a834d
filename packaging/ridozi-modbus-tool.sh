#!/bin/sh
# The program finds its resources and device tools beside its real executable.
exec /opt/ridozi-modbus-tool/ridozi-modbus-tool "$@"
