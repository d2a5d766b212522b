// HART-IP (message), being written.
