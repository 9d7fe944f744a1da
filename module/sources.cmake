# The module's build as one list: what is compiled, with which flags beside
# the project's warnings, and how it is linked. CMake's module target reads
# it (module/CMakeLists.txt), and the phone's build files are written from
# it (cmake/android-files/), so the two builds cannot drift apart. Paths are
# from the top of the tree.
set(MMI_MODULE_NAME mmi_wifi)
set(MMI_MODULE_SOURCES
  module/entry.cpp
  module/config.cpp
  module/lifecycle.cpp
  module/callbacks.cpp
  module/globals.cpp
  module/version.cpp
  exec/runner.cpp
  radio/flags.cpp
  radio/workers.cpp
  radio/wcn_switch.cpp
  dispatch/wcn_verbs.cpp
  dispatch/wcn_rf.cpp
  dispatch/common_verbs.cpp
  dispatch/bcm.cpp
  dispatch/ath.cpp
)
# C and C++ alike, then C++ only.
set(MMI_MODULE_CFLAGS -fvisibility=hidden)
set(MMI_MODULE_CPPFLAGS -fvisibility-inlines-hidden)
# Exactly the listed operations and data are exported.
set(MMI_MODULE_VERSION_SCRIPT module/exports.map)
# Beside the version script, and --no-undefined, which Soong passes itself.
set(MMI_MODULE_LDFLAGS -Wl,--build-id=sha1)
