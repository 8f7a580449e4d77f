import { useAuth } from '../client/session';
import { navigate } from './router';
import { useToast, toastFailure } from './toast';

/** Signs out, then goes home. On a failure the device is signed out anyway, but we stay put. */
export function useSignOut(): () => Promise<void> {
  const { logout } = useAuth();
  const toast = useToast();
  return async () => {
    try {
      await logout();
    } catch (err) {
      toastFailure(toast, err);
      return;
    }
    navigate('/');
  };
}
