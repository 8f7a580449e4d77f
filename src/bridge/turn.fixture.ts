/**
 * One turn of the event loop: by then every promise that had already settled has run its handlers
 * (and Node has reported any rejection left unhandled). Tests that check that nothing happened
 * first wait for the call that could have made it happen, then for this turn: an order, not a time.
 */
export function nextTurn(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
