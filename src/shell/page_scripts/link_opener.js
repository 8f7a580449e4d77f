// Links that ask for a new window go to the system's handler for their scheme (the browser, the
// mail program); the shell calls this after its own scripts, so the channel is there.
(function () {
  'use strict';
  var channel = window.__velmora;
  if (!channel) return;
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
  // Downloads through temporary links are the web view's.
  function elsewhere(e, link) {
    if (link.hasAttribute('download')) return;
    var own = ownAddress(link.href);
    if (own) {
      e.preventDefault();
      inPlace(own);
    } else if (outside(link)) {
      e.preventDefault();
    }
  }
  // On the window, so that every handler of the page has had its chance to cancel the click.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = linkOf(e);
    if (link && (link.target === '_blank' || e.ctrlKey || e.shiftKey)) elsewhere(e, link);
  });
  // A middle click asks for a new window as well.
  window.addEventListener('auxclick', function (e) {
    if (e.defaultPrevented || e.button !== 1) return;
    var link = linkOf(e);
    if (link) elsewhere(e, link);
  });
})
