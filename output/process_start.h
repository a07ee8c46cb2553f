// What both programs do first, before any file is opened.
#pragma once

#include <QStringList>

#include <string>

namespace quillmark {

// Descriptors 0 to 2 that are closed are opened on /dev/null, so that no file the
// program opens later (the output's own, say) takes one of their numbers, where a
// message meant for stderr would land inside the map. And SIGXFSZ is ignored: a
// write past the file-size limit (ulimit -f) then fails with EFBIG, which the
// output write refuses with the limit, instead of ending the program.
void StartSafely();

// The arguments as they were given, one Latin-1 character a byte: a parser sees
// every argument, and every file name is used with exactly the bytes it was given,
// whatever the locale.
QStringList ArgumentsAsGiven(int argc, char** argv);

// The folder of the running program, where plugin.xml lies by default.
std::string ProgramFolder();

}  // namespace quillmark
