#!/bin/sh
# Runs one 32-bit ARM program under user-mode emulation, its loader and
# libraries taken from the cross sysroot. A single path, so that the
# emulator setting stays one word wherever it is passed on (a compile
# definition, a command line a test assembles).
exec qemu-arm -L /usr/arm-linux-gnueabihf "$@"
