// The user's folders for movies and documents: on Linux the XDG videos and
// documents folders.
#pragma once

#include <string>

// XDG_VIDEOS_DIR of the user's user-dirs.dirs ($XDG_CONFIG_HOME, else
// $HOME/.config), else $HOME/Videos; HOME falls back to the password
// database. Empty when no home folder is known. The folder is not created.
std::string pbase_movies_dir(void);

// The same, reading from the given home folder and configuration folder (for
// tests); an empty config_home means home + "/.config".
std::string pbase_movies_dir_in(const std::string &home, const std::string &config_home);

// XDG_DOCUMENTS_DIR of the same file, else $HOME/Documents; empty when no
// home folder is known.
std::string pbase_documents_dir(void);
std::string pbase_documents_dir_in(const std::string &home, const std::string &config_home);
