// The headers every test program includes, compiled once (see CMakeLists.txt).
