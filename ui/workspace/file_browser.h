#pragma once
// Whether the file browser (the Files panel's folder view in the Search mode) is the view in
// front: only then do the Files panel's own shell verbs reach it.

namespace halvo::workspace {

class Workspace;

// True in a presentation of Workspace or larger, in the Search mode, with no mode chooser open,
// no document shown over the folder and the workspace not closing.
bool file_browser_active(const Workspace& workspace);

}  // namespace halvo::workspace
