// Rows of inputs that put each of a list of values on every input in turn,
// in few rows however many inputs a block has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "extended.h"

namespace host {

// Rows of indices into a list of `values` values, one index per input, in
// which every two inputs see every pair of values. One input: each value
// once. Two: every pair, the first input's value changing slowest. More: a
// covering array of strength two, about values² rows for up to values + 1
// inputs, a few times that for more. No inputs: one empty row.
std::vector<std::vector<std::size_t>> pairwise_indices(std::size_t inputs, std::size_t values);

// The rows of pairwise_indices, of the values themselves.
std::vector<std::vector<ExtendedBytes>> pairwise_rows(const std::vector<ExtendedBytes>& values,
                                                      std::size_t inputs);

// Past two inputs, each value alone on each input in turn, `ordinary` on
// all the others: what the value does among ordinary inputs, which the pairs
// show only beside other values. None for one or two inputs, where the pairs
// are already these rows when `ordinary` is among the values.
std::vector<std::vector<ExtendedBytes>> lone_value_rows(const std::vector<ExtendedBytes>& values,
                                                        std::size_t inputs,
                                                        const ExtendedBytes& ordinary);

// The extended value nearest to ±significand·10^exponent, as strtold reads
// the decimal, for |exponent| up to 19 (10^19 < 2^64): without text to
// write and read, at a small part of the cost, where a check makes
// thousands.
ExtendedBytes nearest_decimal(bool negative, std::uint64_t significand, int exponent);

// The decimals a block meets every day, each the extended value nearest to
// it, as calc reads it: every integer from -1000 to 1000, every tenth from
// -100 to 100 that is no integer (the halves and the common 0.1 to 0.9,
// 12.5, 33.3, 66.7 and 99.9 among them), and 0.999 and 1.001 of either sign.
std::vector<ExtendedBytes> everyday_values();

// Each of `values` on each input in turn, each of `others` on all the other
// inputs: what a value does among ordinary ones. One input: each value once.
std::vector<std::vector<ExtendedBytes>> each_on_every_input(
    const std::vector<ExtendedBytes>& values, std::size_t inputs,
    const std::vector<ExtendedBytes>& others);

// `count` rows of decimals of 1 to 6 significant digits, of either sign and
// from 1e-6 to below 1e10, drawn from `seed`, each read as calc reads it.
std::vector<std::vector<ExtendedBytes>> random_decimal_rows(std::size_t inputs, std::size_t count,
                                                            std::uint64_t seed);

}  // namespace host
