// How the console front end ends, for scripts and CI (the convention of common load tools).
// A run that ends on a signal exits with 128 + the signal: 130 for Ctrl-C, 143 for SIGTERM.
#pragma once

inline constexpr int kExitPassed = 0;
inline constexpr int kExitNoClient = 1;       // no client ever connected
inline constexpr int kExitUsage = 2;          // a bad command line, or settings the run cannot start with
                                              // (a name that does not resolve); nothing was started
inline constexpr int kExitNotWritten = 3;     // the report could not be written (it went to stderr),
                                              // or a merged one lacks a shard's (merge, --processes)
inline constexpr int kExitThreshold = 99;     // a threshold was crossed
