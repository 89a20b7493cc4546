// Placeholder so the module builds before its first source lands.
namespace lumetta::playback {}
