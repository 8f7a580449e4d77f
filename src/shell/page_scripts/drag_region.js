// A press on a marked region of the page moves the window (twice: toggles maximized), as a title
// bar would; the shell calls this with the name of the mark.
(function (MARK) {
  'use strict';
  var channel = window.__velmora;
  if (!channel) return;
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
    channel.invoke(e.detail === 1 ? 'plugin:window|start_dragging' : 'plugin:window|toggle_maximize', {})
      .catch(function () {});
  });
})
