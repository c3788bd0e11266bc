#pragma once

#include <juce_core/juce_core.h>

// Record layout of the zip archives that project files are: the fields the reader and the writer
// share. All numbers are little-endian.
namespace vesk::zip
{
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr juce::uint32 centralHeaderSignature = 0x02014b50;
constexpr juce::uint32 endRecordSignature = 0x06054b50;

constexpr int localHeaderBytes = 30;
constexpr int centralHeaderBytes = 46;
constexpr int endRecordBytes = 22;

constexpr juce::uint16 methodStored = 0;
constexpr juce::uint16 methodDeflated = 8;

constexpr size_t maxNameBytes = 0xffff;

constexpr juce::uint16 flagEncrypted = 1;
constexpr juce::uint16 flagUtf8Name = 1 << 11;
} // namespace vesk::zip
