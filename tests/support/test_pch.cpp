// The test programs' shared precompiled header is made with this file (tests/CMakeLists.txt).
