@rem A batch job for /while: ends with the code it is given.
@exit /b %1
