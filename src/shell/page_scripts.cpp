#include "shell/page_scripts.h"

#include <nlohmann/json.hpp>

namespace velmora {
namespace {

constexpr std::string_view kChannel = R"js((function () {
  'use strict';
  if (window.__velmora) return;
  var KEY = @KEY@;
  var post = (@TRANSPORT@);

  function invoke(cmd, args) {
    var text;
    try {
      text = JSON.stringify({ key: KEY, cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return Promise.resolve(post(text)).then(function (answer) {
      var r = JSON.parse(answer);
      if (r.ok) return r.value === undefined ? null : r.value;
      throw r.error;
    });
  }
  Object.defineProperty(window, '__velmora', { value: Object.freeze({ invoke: invoke }) });

  // The web view drops request bodies that are a Blob or a FormData holding a file on their way to
  // our scheme, so such bodies travel as bytes (multipart built here, as a browser would).
  var nativeFetch = window.fetch;
  function ownOrigin(input) {
    try {
      var u = new URL(typeof input === 'string' || input instanceof URL ? String(input) : input.url, location.href);
      return u.protocol === location.protocol && u.host === location.host;
    } catch (e) {
      return false;
    }
  }
  function holdsFile(body) {
    if (body instanceof Blob) return true;
    if (!(body instanceof FormData)) return false;
    var found = false;
    body.forEach(function (v) { if (typeof v !== 'string') found = true; });
    return found;
  }
  function escapeName(s) {
    return String(s).replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
  }
  function asBytes(body) {
    if (body instanceof Blob) {
      return body.arrayBuffer().then(function (b) { return { bytes: new Uint8Array(b), type: body.type }; });
    }
    var boundary = '----VelmoraFormBoundary' + Math.random().toString(36).slice(2) + Date.now().toString(36);
    var enc = new TextEncoder();
    var parts = [];
    var reads = [];
    body.forEach(function (value, name) {
      var head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + escapeName(name) + '"';
      if (typeof value === 'string') {
        parts.push(enc.encode(head + '\r\n\r\n' + value.replace(/\r\n|\r|\n/g, '\r\n') + '\r\n'));
        return;
      }
      parts.push(enc.encode(head + '; filename="' + escapeName(value.name === undefined ? 'blob' : value.name) +
        '"\r\nContent-Type: ' + (value.type || 'application/octet-stream') + '\r\n\r\n'));
      var slot = parts.push(null) - 1;
      parts.push(enc.encode('\r\n'));
      reads.push(value.arrayBuffer().then(function (b) { parts[slot] = new Uint8Array(b); }));
    });
    parts.push(enc.encode('--' + boundary + '--\r\n'));
    return Promise.all(reads).then(function () {
      var size = 0;
      parts.forEach(function (p) { size += p.length; });
      var bytes = new Uint8Array(size);
      var at = 0;
      parts.forEach(function (p) { bytes.set(p, at); at += p.length; });
      return { bytes: bytes, type: 'multipart/form-data; boundary=' + boundary };
    });
  }
  window.fetch = function (input, init) {
    if (!init || !init.body || !holdsFile(init.body) || !ownOrigin(input)) return nativeFetch.apply(this, arguments);
    return asBytes(init.body).then(function (r) {
      var headers = new Headers(init.headers || undefined);
      if (r.type && !headers.has('Content-Type')) headers.set('Content-Type', r.type);
      return nativeFetch.call(window, input, Object.assign({}, init, { body: r.bytes, headers: headers }));
    });
  };

  var MARK = @MARK@;
  var TAGS = { a: 1, button: 1, input: 1, select: 1, textarea: 1, label: 1, summary: 1 };
  var ROLES = { button: 1, link: 1, menuitem: 1, tab: 1, checkbox: 1, radio: 1, 'switch': 1, option: 1 };
  function clickable(el) {
    if (TAGS[el.localName]) return true;
    var editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    var tab = el.getAttribute('tabindex');
    if (tab !== null && tab !== '-1') return true;
    return ROLES[el.getAttribute('role')] === 1;
  }
  function drags(e) {
    var path = e.composedPath();
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (!el || el.nodeType !== 1) continue;
      var mark = el.getAttribute(MARK);
      if (mark === 'false') return false;
      if (mark === 'deep') return true;
      if (mark === '' || mark === 'true') return el === e.target;
      if (clickable(el)) return false;
    }
    return false;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2) || !drags(e)) return;
    e.preventDefault();
    e.stopPropagation();
    invoke(e.detail === 1 ? 'plugin:window|start_dragging' : 'plugin:window|toggle_maximize', {})
      .catch(function () {});
  });
})();
)js";

constexpr std::string_view kLinkOpener = R"js((function () {
  'use strict';
  var channel = window.__velmora;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  function linkOf(e) {
    var path = e.composedPath();
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && (el.localName === 'a' || el.localName === 'area'))
        return typeof el.href === 'string' && el.href ? el : null;
    }
    return null;
  }
  // The window is the only one: a link of ours asked to open in a new one moves this page through
  // the interface's own history instead of loading the whole interface again.
  function ownAddress(href) {
    var url;
    try { url = new URL(href); } catch (err) { return null; }
    return url.protocol === location.protocol && url.host === location.host ? url : null;
  }
  function inPlace(url) {
    if (url.href !== location.href) history.pushState(null, '', url.pathname + url.search + url.hash);
    window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
  }
  function outside(link) {
    var scheme;
    try { scheme = new URL(link.href).protocol; } catch (err) { return false; }
    if (SCHEMES.indexOf(scheme) < 0) return false;
    channel.invoke('plugin:opener|open_url', { url: link.href }).catch(function () {});
    return true;
  }
  // On the window, so that every handler of the page has had its chance to cancel the click.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey || !channel) return;
    var link = linkOf(e);
    if (!link) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    if (link.hasAttribute('download')) return;
    var own = ownAddress(link.href);
    if (own) {
      e.preventDefault();
      inPlace(own);
    } else if (outside(link)) {
      e.preventDefault();
    }
  });
  // A middle click asks for a new window as well.
  window.addEventListener('auxclick', function (e) {
    if (e.defaultPrevented || e.button !== 1 || !channel) return;
    var link = linkOf(e);
    if (!link || link.hasAttribute('download')) return;
    var own = ownAddress(link.href);
    if (own) {
      e.preventDefault();
      inPlace(own);
    } else if (outside(link)) {
      e.preventDefault();
    }
  });
})();
)js";

void replace(std::string& s, std::string_view what, std::string_view with) {
  const auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

std::string channel_script(std::string_view transport, std::string_view key) {
  std::string script(kChannel);
  replace(script, "@KEY@", nlohmann::json(std::string(key)).dump());
  replace(script, "@TRANSPORT@", transport);
  replace(script, "@MARK@", nlohmann::json(std::string(kDragMark)).dump());
  return script;
}

std::string_view link_opener_script() { return kLinkOpener; }

}  // namespace velmora
