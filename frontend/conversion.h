// Conversion and playback: a ZMV movie becomes an AVI file by way of the converter
// movrin.exe in the application directory A. Both procedures stage a copy of the movie and
// of its companion ZAU file in a folder of the run's own in A (created exclusively, so runs
// at the same time never share staged names; in the user's temporary folder when A cannot
// be written), run the converter there on the staged copy
// (output in that folder), judge the outcome by the output file alone and remove the folder
// with its files after a good result; after a failure it stays until the next start.
// Convert copies the AVI to the chosen destination and offers to open it; ConvertPlay plays
// it from the folder and deletes it once the player, and any program the player handed it
// to, is done with it.
//
// Both run on the window's thread and return when everything is over; while the converter
// or the player runs, the window's messages keep being dispatched, so a caller that must not
// see a second conversion start disables its controls around the call. The message boxes
// are owned by hOwner when given.
//
// Refused at once, with the failure message and nothing staged: a Source that is no plain
// file (a folder, device or fifo), a name that cannot be staged, a Destination that is
// Source or its companion (by identity, so another spelling or a hard link is caught), and a
// Destination that is a file of the application. Nothing but the staged files is ever
// deleted.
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

// Removes what earlier runs left in A and in the temporary folder: the staging folders of
// runs whose program has ended (a failed conversion's staged files, a play file), except a
// file some process still has open. Only a real folder (not a link) named exactly as a
// staging folder, belonging to the user and holding the marker its run wrote, is emptied,
// and only of the files it can name without a path separator. Start-up calls it, before this
// process stages anything: a folder named with its own process id is taken for an earlier one.
void RemoveEarlierStagings();

// The message texts, for the window and the tests. A failure's text ends in the hint, or,
// once a registry write of this process was given up because another program held the
// registry's lock, in RegistryLockedText: the movie is not blamed for the registry.
std::string ConversionHint();  // "Make sure you specified an ZMV file ..."
std::string ConvertFailedText();
std::string PlayFailedText();
// "Movrin could not save its settings: the registry <file> is locked ..."; empty while no
// write was given up.
std::string RegistryLockedText();
std::string ConvertedText();
