// The web view drops request bodies that are a Blob or a FormData holding a file on their way to
// our scheme, so such bodies travel as bytes (multipart built here, as a browser would).
(function () {
  'use strict';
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
})
