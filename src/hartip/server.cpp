// HART-IP (server), being written.
