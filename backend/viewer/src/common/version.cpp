// The creator version every object element carries.
namespace vx {
extern const char* const kCreatorVersion;
const char* const kCreatorVersion = "28000000";
}  // namespace vx
