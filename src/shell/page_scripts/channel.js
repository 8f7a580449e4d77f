// The command channel of the shell's own pages: window.__velmora.invoke(cmd, args). The shell calls
// this with its key (the host answers only messages that carry it) and `post`, the web view's
// message hook (text => Promise<text>).
(function (KEY, post) {
  'use strict';
  if (window.__velmora) return;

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
  // Frozen and not writable: the page's own scripts cannot put another channel in its place.
  Object.defineProperty(window, '__velmora', { value: Object.freeze({ invoke: invoke }) });
})
