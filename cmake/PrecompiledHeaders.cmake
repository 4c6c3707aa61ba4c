# Precompiled headers: the Qt, standard-library and GoogleTest headers that most sources
# include, parsed once per group of targets instead of once per source file. Each group has
# one target that builds the header; the others of the group reuse it (they are compiled
# with the same flags, as the header requires). Included after src/ and tests/.

set(KVOX_PCH_CORE
    <QByteArray> <QCoreApplication> <QDir> <QElapsedTimer> <QFile> <QFileInfo> <QObject> <QString>
    <QStringList> <QTimer> <algorithm> <array> <cmath> <cstdint> <functional> <memory> <optional>
    <string> <vector>)
set(KVOX_PCH_WIDGETS <QApplication> <QLabel> <QLineEdit> <QPainter> <QPlainTextEdit> <QPushButton> <QWidget>)

function(kvox_pch_group donor)
  if(NOT TARGET ${donor})
    return()
  endif()
  target_precompile_headers(${donor} PRIVATE ${ARGN})
endfunction()

function(kvox_pch_reuse donor)
  if(NOT TARGET ${donor})
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM ${donor})
    endif()
  endforeach()
endfunction()

# The core library, the simulator, the command-line tool and their programs.
kvox_pch_group(kvoxcore ${KVOX_PCH_CORE})
kvox_pch_reuse(kvoxcore kvoxsim kvoxcli kvoxdx-sim kvoxdx-cli)

# The GUI library and the programs built on it.
kvox_pch_group(kvoxgui ${KVOX_PCH_CORE} ${KVOX_PCH_WIDGETS})
kvox_pch_reuse(kvoxgui kvoxdx kvoxdx-screenshots kvoxdx-soak kvox-geometry-probe kvox-right-double-click-probe)

# The tests: one executable per folder, all with GoogleTest.
if(TARGET kvoxtestsupport)
  kvox_pch_group(kvoxtestsupport ${KVOX_PCH_CORE} <QProcess> <QTemporaryDir> <gtest/gtest.h>)
  get_property(kvox_test_targets DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY BUILDSYSTEM_TARGETS)
  list(FILTER kvox_test_targets INCLUDE REGEX "^kvox-tests-")
  kvox_pch_reuse(kvoxtestsupport ${kvox_test_targets})
endif()
