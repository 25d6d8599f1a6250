// The text operations beside the obvious standard code for the same job:
// Replace2 and Split on 1 KB, 1 MB and 16 MB texts; Integer beside
// std::from_chars and glibc's wcstol, Real beside strtod.
#include "utility/Characters.h"
#include "utility/Error.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using DravoPlatform::Utility::CCharacters;

namespace {

// Words of a few letters with a comma every so often.
std::u16string Sample(size_t bytes)
{
    std::u16string text;
    // Sizes are given in bytes and a char16_t takes two, so 1024 bytes make 512 units.
    const size_t units = bytes / sizeof(char16_t);
    text.reserve(units);
    // Each turn adds six units and every third one, from the first, ends in a comma: "worda,wordb
    // wordc wordd,". That is one comma in 18 units. The last turn may overshoot, so the resize
    // below cuts the text to size.
    for (size_t i = 0; text.size() < units; ++i) {
        text += u"word";
        text += char16_t(u'a' + i % 26);
        text += i % 3 ? u' ' : u',';
    }
    text.resize(units);
    return text;
}

void Replace2(benchmark::State& state)
{
    const std::u16string text = Sample(size_t(state.range(0)));
    const CCharacters searched(u","), replacement(u";;");
    for (auto _ : state) {
        // Made anew in each pass and timed with it: once the commas are replaced, a second pass
        // over the same string would find nothing to do.
        CCharacters s(text.c_str());
        s.Replace2(searched, replacement);
        benchmark::DoNotOptimize(s.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Replace2Standard(benchmark::State& state)
{
    const std::u16string text = Sample(size_t(state.range(0)));
    for (auto _ : state) {
        // As CCharacters: a string made from the text, then given the new one.
        std::u16string s(text);
        std::u16string out;
        // Every comma adds one unit. With one in 18 units the growth stays under the eighth
        // reserved here, so the appends never reallocate: 512 units hold 29 commas and 64 spare
        // units are kept.
        out.reserve(s.size() + s.size() / 8);
        size_t from = 0;
        for (size_t at = s.find(u','); at != std::u16string::npos; at = s.find(u',', from)) {
            out.append(s, from, at - from);
            out += u";;";
            from = at + 1;
        }
        // The tail after the last comma, or the whole text when there is none.
        out.append(s, from, std::u16string::npos);
        s = std::move(out);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void Split(benchmark::State& state)
{
    // Split works on a const text, so one string made outside the loop serves every pass and its
    // making is not timed.
    const CCharacters text(Sample(size_t(state.range(0))).c_str());
    const CCharacters delimiter(u",");
    for (auto _ : state) {
        std::vector<CCharacters> pieces = text.Split(delimiter);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void SplitStandard(benchmark::State& state)
{
    const std::u16string text = Sample(size_t(state.range(0)));
    for (auto _ : state) {
        std::vector<std::u16string> pieces;
        size_t from = 0;
        while (from < text.size()) {
            const size_t at = text.find(u',', from);
            const size_t end = at == std::u16string::npos ? text.size() : at;
            // Empty pieces are left out, so "a,,b" gives two. After the last piece from becomes
            // size + 1, which ends the loop.
            if (end > from)
                pieces.emplace_back(text, from, end - from);
            from = end + 1;
        }
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

const int64_t kSizes[] = {1 << 10, 1 << 20, 16 << 20};

// Shared by both sides of each comparison, so that they run on equal sizes and report in the same
// unit.
void Sizes(benchmark::internal::Benchmark* b)
{
    for (int64_t size : kSizes)
        b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Replace2)->Apply(Sizes);
BENCHMARK(Replace2Standard)->Apply(Sizes);
BENCHMARK(Split)->Apply(Sizes);
BENCHMARK(SplitStandard)->Apply(Sizes);

void Integer(benchmark::State& state)
{
    // Ten digits and a sign, still within a signed 32-bit integer, so no parser here takes its
    // overflow path.
    const CCharacters text(u"-1234567890");
    for (auto _ : state) {
        LONG value = 0;
        // Both the answer and the parsed value are marked as used, or the compiler could drop the
        // work being timed.
        benchmark::DoNotOptimize(text.Integer(value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(Integer);

void IntegerFromChars(benchmark::State& state)
{
    const std::string text = "-1234567890";
    for (auto _ : state) {
        int value = 0;
        benchmark::DoNotOptimize(std::from_chars(text.data(), text.data() + text.size(), value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(IntegerFromChars);

void IntegerWcstol(benchmark::State& state)
{
    // wcstol reads wchar_t, four bytes each under glibc, against the two of a char16_t.
    const std::wstring text = L"-1234567890";
    for (auto _ : state) {
        wchar_t* end = nullptr;
        benchmark::DoNotOptimize(std::wcstol(text.c_str(), &end, 10));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(IntegerWcstol);

void Real(benchmark::State& state)
{
    // Has a sign, a fraction and an exponent, so each part of the parser runs; the value is
    // -12.345678901.
    const CCharacters text(u"-12345.678901e-3");
    for (auto _ : state) {
        double value = 0;
        benchmark::DoNotOptimize(text.Real(value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(Real);

void RealStrtod(benchmark::State& state)
{
    // strtod takes its decimal point from the current C locale, which is "C" at program start, so
    // the dot is read as one.
    const std::string text = "-12345.678901e-3";
    for (auto _ : state) {
        char* end = nullptr;
        benchmark::DoNotOptimize(std::strtod(text.c_str(), &end));
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(RealStrtod);

} // namespace

BENCHMARK_MAIN();
