// The random text of answer section names, from the one program-wide generator. The
// sequence is the same in every run: the state starts at 0 and is never reseeded.
//
// Generator: s := (s * 134775813 + 1) mod 2^32, stepped once per character. The character
// is RandomAlphabet[r] with r = floor(61 * s / 2^32) for the stepped s, computed as the
// 64-bit product 61 * s shifted right by 32. Only the first 61 of the alphabet's 62
// characters can come out; its final "0" is never drawn. From state 0 the states are 1,
// 134775814, 3698175007, ... and the text begins "qw1".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char RandomAlphabet[] = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM1234567890";

// length characters drawn from the program-wide generator.
std::string RandomText(size_t length);

// The generator's state, for the start-up of a test that needs a known sequence.
uint32_t RandomGeneratorState();
void SetRandomGeneratorState(uint32_t state);
