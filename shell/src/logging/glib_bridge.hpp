// Routes the records that GLib, GTK and WebKit log through GLib's structured logging into our
// subscriber, under the same filter as our own events; critical and fatal ones always pass.
#pragma once

namespace velmora::logging {

// Once per process, by `init_logging`; GLib accepts one writer only.
void install_glib_bridge();

}  // namespace velmora::logging
