// Builds the test programs' shared precompiled header (see pch.cmake).
