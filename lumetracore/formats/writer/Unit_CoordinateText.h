// QGM_CoordinateText: the decimal text of a single for the text mesh files
// (OBJ, PLY, GTS, VRML), so that a file read back gives the same single.
//
// The fixed form with Digits decimals is kept whenever it reads back as the
// same single (parsed as a single, and as a double then rounded to a
// single): the short texts these files always had stay as they were. Any
// other value is written with 9 significant digits ("%.9g"), which reads
// back exactly either way. Non-finite values are written as "nan", "inf"
// or "-inf".
// Buffer must hold 64 bytes; returns the end of the text (no terminating
// zero). Locale-free. Threads: stateless.
#pragma once

// Room for every text QGM_CoordinateText writes.
constexpr int kCoordinateTextSize = 64;

char* QGM_CoordinateText(char* Buffer, float Value, int Digits);
