// Conversion and playback: a ZMV movie becomes an AVI file by way of the converter
// movrin.exe in the application directory A. Both procedures stage a copy of the movie and
// of its companion ZAU file in A, run the converter there on the staged copy (output in A),
// judge the outcome by the output file alone and remove the staged files after a good
// result. Convert copies the AVI to the chosen destination and offers to open it;
// ConvertPlay plays it from A and deletes it once the player has ended.
//
// Both run on the window's thread and return when everything is over; while the converter
// or the player runs, the window's messages keep being dispatched, so a caller that must not
// see a second conversion start disables its controls around the call. The message boxes
// are owned by hOwner when given.
//
// Files that are never removed or overwritten: Source, its companion and Destination
// (compared by identity, device and inode, so another spelling of the same file is caught).
// A movie that lies in A is used where it lies. Leftovers of an earlier failed conversion
// with the same names are removed before staging, so a conversion is never judged by them.
#pragma once

#include <string>

#include "windows.h"

// Converts Source (a ZMV movie) to Destination (the AVI file). With Silent false, asks
// "Success!" after a good result and opens Destination on Yes; the failure message comes
// up either way.
void Convert(const std::string& Source, const std::string& Destination, bool Silent, HWND hOwner = nullptr);

// Converts Source to Destination (a path in A), renames it to Destination + ".zmv.avi",
// plays that file with the program associated with it, waits for the player and deletes it.
// Silent has no effect.
void ConvertPlay(const std::string& Source, const std::string& Destination, bool Silent, HWND hOwner = nullptr);

// The message texts, for the window and the tests.
std::string ConversionHint();  // "Make sure you specified an ZMV file ..."
std::string ConvertFailedText();
std::string PlayFailedText();
std::string ConvertedText();
