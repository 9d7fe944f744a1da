# Stands in for a platform tree's build around one Android.mk, read by GNU
# make as the tree's build reads it: the definitions the file uses, and a
# prebuilt that records the module declared. Run from the tree's top:
#   make -f main.mk ANDROID_MK=<path>/Android.mk PLATFORM_SDK_VERSION=<level>
STANDIN_DIR := $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
# The directory of the makefile being read, as the platform's my-dir.
my-dir = $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))
CLEAR_VARS := $(STANDIN_DIR)/clear_vars.mk
BUILD_PREBUILT := $(STANDIN_DIR)/prebuilt.mk

include $(ANDROID_MK)

.PHONY: all
all: ; @:
