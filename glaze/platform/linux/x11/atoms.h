/*
 * Pairs a table of atom names with an enum whose enumerators are indices into it, so client code
 * can name the numbers the server assigns. The names are interned in table order and each answer
 * is written to the same index of the values array; indexing with an enumerator then gives that
 * number back.
 */
#pragma once
// The atoms an X11 client interns at set-up, in request order.

#include <xcb/xcb.h>

#include <array>
#include <cstddef>

namespace glaze::x11 {

// The extent is written out: one name too many fails to compile, while one too few leaves a null
// pointer at the end, which strlen in the interning loop cannot take.
inline constexpr std::array<const char*, 47> kAtomNames = {
    "XA_ATOM", "XdndAware", "XdndStatus", "XdndEnter", "XdndLeave", "XdndPosition", "XdndSelection", "XdndDrop",
    "XdndFinished", "XdndTypeList", "XdndActionCopy", "text/uri-list", "UTF8_STRING", "TEXT", "STRING",
    "text/plain;charset=utf-8", "text/plain", "XDND_DATA", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
    "WM_TRANSIENT_FOR", "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FOCUSED",
    "_NET_ACTIVE_WINDOW", "_NET_WM_SYNC_REQUEST", "_NET_WM_SYNC_REQUEST_COUNTER", "_NET_WM_BYPASS_COMPOSITOR",
    "_NET_WM_MOVERESIZE", "_NET_MOVERESIZE_WINDOW", "_NET_FRAME_EXTENTS", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_SYNC", "_NET_SUPPORTED",
    "_MOTIF_WM_HINTS", "_GTK_SHOW_WINDOW_MENU", "_GTK_FRAME_EXTENTS", "_GTK_EDGE_CONSTRAINTS",
    "_NET_CLIENT_LIST_STACKING"};

// The order follows the table one for one: TextUriList is 11, and kAtomNames[11] is
// "text/uri-list". Add or move an entry in both places.
enum class Atom : std::size_t {
  XA_ATOM, XdndAware, XdndStatus, XdndEnter, XdndLeave, XdndPosition, XdndSelection, XdndDrop, XdndFinished,
  XdndTypeList, XdndActionCopy, TextUriList, UTF8_STRING, TEXT, STRING, TextPlainUtf8, TextPlain, XDND_DATA,
  WM_PROTOCOLS, WM_DELETE_WINDOW, WM_CHANGE_STATE, WM_TRANSIENT_FOR, _NET_WM_PID, _NET_WM_NAME, _NET_WM_STATE,
  _NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ, _NET_WM_STATE_FULLSCREEN, _NET_WM_STATE_HIDDEN,
  _NET_WM_STATE_FOCUSED, _NET_ACTIVE_WINDOW, _NET_WM_SYNC_REQUEST, _NET_WM_SYNC_REQUEST_COUNTER,
  _NET_WM_BYPASS_COMPOSITOR, _NET_WM_MOVERESIZE, _NET_MOVERESIZE_WINDOW, _NET_FRAME_EXTENTS, _NET_WM_WINDOW_TYPE,
  _NET_WM_WINDOW_TYPE_NOTIFICATION, _NET_WM_WINDOW_TYPE_DIALOG, _NET_WM_SYNC, _NET_SUPPORTED, _MOTIF_WM_HINTS,
  _GTK_SHOW_WINDOW_MENU, _GTK_FRAME_EXTENTS, _GTK_EDGE_CONSTRAINTS, _NET_CLIENT_LIST_STACKING,
};

struct Atoms {
  // Zero, the same as XCB_NONE, until the reply for that index is stored.
  std::array<xcb_atom_t, kAtomNames.size()> values{};
  xcb_atom_t operator[](Atom atom) const { return values[static_cast<std::size_t>(atom)]; }
};

}  // namespace glaze::x11
